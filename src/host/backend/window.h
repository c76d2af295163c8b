// host/backend/window.h
//
// The one SDL2 window: creation with a title and a logical size, the display
// scale for HiDPI (logical units = pixels / scale), translation of SDL input
// into vumo_ui::Event, presentation of a finished frame, the input method's
// rectangle and the pointer cursor. UI thread only. (The widgets' clipboard
// reaches SDL's own while SDL's video is running.)
//
// Frames are painted by the caller into a cairo image surface of
// pixel_size() and handed to present(); the window copies it through SDL's
// software renderer, which works on every video driver including SDL's
// offscreen driver. OpenGL is never loaded.
#pragma once

#include <SDL2/SDL.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/gfx/geometry.h"
#include "host/ui/events.h"

typedef struct _cairo_surface cairo_surface_t;

namespace vumo_ui {

// The modifier bits of an SDL modifier state.
[[nodiscard]] unsigned modifiers_from_sdl(Uint16 mod);

// The host key of an SDL key code, with the character it types for
// Key::Character (printable ASCII; letters lower case), 0 otherwise.
[[nodiscard]] std::pair<Key, char32_t> key_from_sdl(SDL_Keycode code);

// The SDL key code of a key name as automation writes it ("Return",
// "Escape", "BackSpace", "PageUp", "N", "7", …); none for an unknown name.
[[nodiscard]] std::optional<SDL_Keycode> keycode_from_name(std::string_view name);

// Translates one SDL event into the widget's event. `scale` is the window's
// scale from window coordinates to logical units (logical = window × scale);
// events the widget does not take (window, quit, user events) give none.
[[nodiscard]] std::optional<Event> translate_event(const SDL_Event& event, double scale);

class Window {
 public:
  // Opens a resizable window of `logical_width` × `logical_height` logical
  // units. SDL's video subsystem must be initialised. An error names what
  // failed.
  [[nodiscard]] static std::expected<std::unique_ptr<Window>, std::string> open(
      const std::string& title, int logical_width, int logical_height);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void set_title(const std::string& title);
  [[nodiscard]] Uint32 id() const;

  // Pixels per logical unit.
  [[nodiscard]] double scale() const { return scale_; }
  // From SDL window coordinates to logical units.
  [[nodiscard]] double window_to_logical() const;
  // The whole window in logical units, origin at 0,0.
  [[nodiscard]] Rect logical_rect() const;
  [[nodiscard]] std::pair<int, int> pixel_size() const { return {pixel_w_, pixel_h_}; }
  // Where the window's top-left corner is on the screen ((0, 0) where the
  // display does not tell, as on Wayland).
  [[nodiscard]] Point screen_origin() const;
  // True while the window has the keyboard focus.
  [[nodiscard]] bool has_input_focus() const;
  // Re-reads the sizes after a resize or a move to another display; true
  // when the pixel size or the scale changed.
  bool refresh_size();

  // Copies `surface` (ARGB32, pixel_size()) to the window and shows it.
  void present(cairo_surface_t* surface);

  // Places the input method's candidate window near `rect` (logical units).
  void set_ime_rect(const std::optional<Rect>& rect);
  void set_cursor(CursorShape shape);

 private:
  Window() = default;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int texture_w_ = 0, texture_h_ = 0;
  int window_w_ = 0, window_h_ = 0;  // SDL window coordinates
  int pixel_w_ = 0, pixel_h_ = 0;    // drawable pixels
  double user_scale_ = 1.0;          // GDK_SCALE style factor where SDL does not scale
  double scale_ = 1.0;
  std::optional<Rect> ime_rect_;
  CursorShape cursor_shape_ = CursorShape::Default;
  SDL_Cursor* cursors_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace vumo_ui
