// host/backend/window.cpp
//
// The SDL2 window and the translation of SDL input. Pointer positions arrive
// in SDL window coordinates; on Wayland and other HiDPI-aware drivers SDL
// already reports them in logical units and the drawable is larger than the
// window, while on X11 window coordinates are pixels and GDK_SCALE (the
// desktop's integer scale) tells how many pixels make a logical unit.
#include "host/backend/window.h"

#include "host/ui/widgets.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace vumo_ui {

// Each SDL modifier mask covers both the left and the right key, so either side sets the host bit.
// SDL bits such as caps lock or num lock are dropped.
unsigned modifiers_from_sdl(Uint16 mod) {
  unsigned out = 0;
  if (mod & KMOD_SHIFT) out |= mods::SHIFT;
  if (mod & KMOD_CTRL) out |= mods::CTRL;
  if (mod & KMOD_ALT) out |= mods::ALT;
  if (mod & KMOD_GUI) out |= mods::SUPER;
  return out;
}

std::pair<Key, char32_t> key_from_sdl(SDL_Keycode code) {
  switch (code) {
    // Keypad Enter maps to the same Key::Enter as Return.
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return {Key::Enter, 0};
    case SDLK_ESCAPE:
      return {Key::Escape, 0};
    case SDLK_TAB:
      return {Key::Tab, 0};
    case SDLK_BACKSPACE:
      return {Key::Backspace, 0};
    case SDLK_DELETE:
      return {Key::Delete, 0};
    case SDLK_LEFT:
      return {Key::Left, 0};
    case SDLK_RIGHT:
      return {Key::Right, 0};
    case SDLK_UP:
      return {Key::Up, 0};
    case SDLK_DOWN:
      return {Key::Down, 0};
    case SDLK_HOME:
      return {Key::Home, 0};
    case SDLK_END:
      return {Key::End, 0};
    case SDLK_PAGEUP:
      return {Key::PageUp, 0};
    case SDLK_PAGEDOWN:
      return {Key::PageDown, 0};
    default:
      break;
  }
  // SDL's function keys F1…F12 have consecutive codes.
  if (code >= SDLK_F1 && code <= SDLK_F12) {
    // Offsets into the host's F keys, which must also be consecutive: SDLK_F5 gives Key::F1 + 4.
    return {static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1)), 0};
  }
  // SDL key codes of printable keys are the (lower-case) character itself.
  if (code >= 0x20 && code < 0x7f) {
    // Space through tilde all become Key::Character, with letters lowered. Any other code, for
    // example a non-ASCII key, gives Key::Other.
    return {Key::Character, static_cast<char32_t>(std::tolower(static_cast<unsigned char>(code)))};
  }
  return {Key::Other, 0};
}

std::optional<SDL_Keycode> keycode_from_name(std::string_view name) {
  struct Alias {
    std::string_view name;
    SDL_Keycode code;
  };
  // X11-style spellings next to SDL's own names.
  static constexpr Alias ALIASES[] = {
      {"BackSpace", SDLK_BACKSPACE}, {"Enter", SDLK_RETURN},       {"Esc", SDLK_ESCAPE},
      {"Page_Up", SDLK_PAGEUP},      {"Page_Down", SDLK_PAGEDOWN}, {"Prior", SDLK_PAGEUP},
      {"Next", SDLK_PAGEDOWN},       {"PageUp", SDLK_PAGEUP},      {"PageDown", SDLK_PAGEDOWN},
      {"space", SDLK_SPACE},
  };
  // The aliases are matched exactly, including case, before any other rule.
  for (const auto& alias : ALIASES) {
    if (alias.name == name) return alias.code;
  }
  // A single printable byte maps to its lowered ASCII code, so "N" gives SDLK_n and "7" gives
  // SDLK_7. A single control or non-ASCII byte gives none.
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (c >= 0x20 && c < 0x7f) return static_cast<SDL_Keycode>(std::tolower(c));
    return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  // Longer names go to SDL's own lookup, which needs a NUL-terminated copy.
  const SDL_Keycode code = SDL_GetKeyFromName(std::string(name).c_str());
  if (code == SDLK_UNKNOWN) return std::nullopt;
  return code;
}

namespace {

// translate_event drops X1 and X2 before calling this; any other unlisted button counts as left.
PointerButton button_from_sdl(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_MIDDLE:
      return PointerButton::Middle;
    case SDL_BUTTON_RIGHT:
      return PointerButton::Right;
    default:
      return PointerButton::Left;
  }
}

// Window coordinates are multiplied by `scale`. On X11 with GDK_SCALE 2 the caller's scale is 0.5,
// so window (100, 40) becomes logical (50, 20).
Point logical_point(int x, int y, double scale) {
  return {x * scale, y * scale};
}

}  // namespace

std::optional<Event> translate_event(const SDL_Event& event, double scale) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // Motion events carry no keyboard modifiers, so the current modifier state is queried.
      return Event{PointerMove{logical_point(event.motion.x, event.motion.y, scale)},
                   modifiers_from_sdl(SDL_GetModState())};
    case SDL_MOUSEBUTTONDOWN:
      // Side buttons produce no event on either press or release.
      if (event.button.button == SDL_BUTTON_X1 || event.button.button == SDL_BUTTON_X2) {
        return std::nullopt;
      }
      // `clicks` is SDL's count of successive clicks, floored at 1.
      return Event{
          PointerPress{logical_point(event.button.x, event.button.y, scale),
                       button_from_sdl(event.button.button), std::max<int>(1, event.button.clicks)},
          modifiers_from_sdl(SDL_GetModState())};
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_X1 || event.button.button == SDL_BUTTON_X2) {
        return std::nullopt;
      }
      return Event{PointerRelease{logical_point(event.button.x, event.button.y, scale),
                                  button_from_sdl(event.button.button)},
                   modifiers_from_sdl(SDL_GetModState())};
    case SDL_MOUSEWHEEL: {
      // SDL reports wheel steps (lines), fractional for smooth devices.
      double dx = event.wheel.preciseX;
      double dy = event.wheel.preciseY;
      if (dx == 0 && dy == 0) {
        dx = event.wheel.x;
        dy = event.wheel.y;
      }
      // Under SDL_MOUSEWHEEL_FLIPPED both deltas are negated, so a positive delta always means the
      // same direction.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        dx = -dx;
        dy = -dy;
      }
      Wheel wheel;
      wheel.pos = logical_point(event.wheel.mouseX, event.wheel.mouseY, scale);
      wheel.line_delta = Point{dx, dy};
      return Event{wheel, modifiers_from_sdl(SDL_GetModState())};
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Key events carry their own modifier state, which is used instead of querying
      // SDL_GetModState.
      const auto [key, character] = key_from_sdl(event.key.keysym.sym);
      const unsigned modifiers = modifiers_from_sdl(event.key.keysym.mod);
      if (event.type == SDL_KEYDOWN) {
        // `repeat` marks presses generated by key auto-repeat.
        return Event{KeyPress{key, character, event.key.repeat != 0}, modifiers};
      }
      return Event{KeyRelease{key, character}, modifiers};
    }
    case SDL_TEXTINPUT:
      return Event{TextInputEvent{std::string(event.text.text)},
                   modifiers_from_sdl(SDL_GetModState())};
    case SDL_TEXTEDITING:
      return Event{TextEditing{std::string(event.edit.text), event.edit.start},
                   modifiers_from_sdl(SDL_GetModState())};
    case SDL_TEXTEDITING_EXT:
      // Extended editing text may be null, which becomes an empty string.
      return Event{TextEditing{event.editExt.text ? std::string(event.editExt.text) : std::string(),
                               event.editExt.start},
                   modifiers_from_sdl(SDL_GetModState())};
    default:
      return std::nullopt;
  }
}

namespace {

// SDL's clipboard while SDL's video runs; a video driver without one (the
// offscreen driver) keeps the text in this process.
class SdlClipboard final : public Clipboard {
 public:
  std::string get() override {
    // SDL is asked only while video is initialised and the last set() was accepted. Otherwise the
    // local copy answers, so text set under the offscreen driver reads back.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && !sdl_refused_) {
      char* text = SDL_GetClipboardText();
      std::string out = text != nullptr ? text : "";
      SDL_free(text);
      return out;
    }
    return local_;
  }
  void set(std::string_view text) override {
    local_.assign(text);
    // The text is always kept locally. sdl_refused_ records whether video was down or
    // SDL_SetClipboardText returned non-zero, and get() follows that choice.
    sdl_refused_ = SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_SetClipboardText(local_.c_str()) != 0;
  }

 private:
  std::string local_;
  bool sdl_refused_ = false;
};

// A single process-wide instance, installed by Window::open and detached by the destructor.
SdlClipboard sdl_clipboard;

double desktop_scale() {
  const char* value = std::getenv("GDK_SCALE");
  if (value == nullptr) return 1.0;
  char* end = nullptr;
  const long scale = std::strtol(value, &end, 10);
  // Only a whole string of digits from 1 to 4 is accepted: "2" gives 2.0, while "2x", "0", "5" or
  // an empty value fall back to 1.0.
  if (end == value || *end != '\0' || scale < 1 || scale > 4) return 1.0;
  return static_cast<double>(scale);
}

}  // namespace

std::expected<std::unique_ptr<Window>, std::string> Window::open(const std::string& title,
                                                                 int logical_width,
                                                                 int logical_height) {
  std::unique_ptr<Window> w(new Window());
  // The window is created at the logical size times this factor, so 800×600 at GDK_SCALE 2 opens
  // at 1600×1200 window coordinates.
  w->user_scale_ = desktop_scale();
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  // Frames are painted in memory and copied to the window, so nothing here
  // needs OpenGL. Left to itself SDL decides at the first window surface
  // whether to copy through the GPU instead, by opening a hidden OpenGL
  // window and context: on X11 that loads the GL driver (Mesa with LLVM),
  // tens of megabytes and a few hundred milliseconds of start-up for nothing.
  // (A variable of the same name in the environment still wins.)
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                static_cast<int>(logical_width * w->user_scale_),
                                static_cast<int>(logical_height * w->user_scale_),
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (w->window_ == nullptr)
    return std::unexpected(std::string("create window: ") + SDL_GetError());
  // An early return hands the partly built Window to its destructor, which frees whatever was
  // created.
  w->renderer_ = SDL_CreateRenderer(w->window_, -1, SDL_RENDERER_SOFTWARE);
  if (w->renderer_ == nullptr) {
    return std::unexpected(std::string("create renderer: ") + SDL_GetError());
  }
  // This must run after the renderer exists because it reads the renderer's output size; it also
  // sets scale_ and may reset user_scale_.
  w->refresh_size();
  // set_cursor indexes this array by CursorShape's integer value, so the slot order must match
  // that enum.
  w->cursors_[0] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  w->cursors_[1] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
  w->cursors_[2] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  SDL_StartTextInput();
  set_clipboard(&sdl_clipboard);
  return w;
}

Window::~Window() {
  // The clipboard is detached first. The SDL objects are then destroyed texture, renderer and
  // window, each before the object it was made from.
  set_clipboard(nullptr);
  SDL_StopTextInput();
  for (SDL_Cursor* cursor : cursors_) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
  }
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

void Window::set_title(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
}

Uint32 Window::id() const {
  return SDL_GetWindowID(window_);
}

double Window::window_to_logical() const {
  // user_scale_ is 1 wherever SDL scales the drawable itself, because there window coordinates are
  // already logical.
  return 1.0 / user_scale_;
}

Rect Window::logical_rect() const {
  // The pixel size is divided by pixels per unit: 1600×1200 at scale 2 gives 800×600.
  return {0, 0, pixel_w_ / scale_, pixel_h_ / scale_};
}

bool Window::refresh_size() {
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  // A failed or non-positive output size falls back to the window size.
  if (SDL_GetRendererOutputSize(renderer_, &pw, &ph) != 0 || pw <= 0 || ph <= 0) {
    pw = ww;
    ph = wh;
  }
  // Clamping to 1 keeps the ratio below finite and positive for a zero-sized window.
  ww = std::max(ww, 1);
  wh = std::max(wh, 1);
  pw = std::max(pw, 1);
  ph = std::max(ph, 1);
  const double ratio = static_cast<double>(pw) / ww;
  // Where SDL scales the drawable itself the desktop factor is already in it.
  const double scale = ratio > 1.0 ? ratio : user_scale_;
  // The comparison happens before the fields are overwritten, so the return value reports whether
  // the frame surface must be resized.
  const bool changed = pw != pixel_w_ || ph != pixel_h_ || scale != scale_;
  window_w_ = ww;
  window_h_ = wh;
  pixel_w_ = pw;
  pixel_h_ = ph;
  if (ratio > 1.0) user_scale_ = 1.0;
  scale_ = scale;
  return changed;
}

void Window::present(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  // The texture is recreated only when the frame size changes.
  if (texture_ == nullptr || texture_w_ != w || texture_h_ != h) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    // cairo's ARGB32 is a native-endian 32-bit word, as SDL's ARGB8888.
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    texture_w_ = w;
    texture_h_ = h;
    // A failed creation leaves texture_ null, so this frame is skipped and the next present()
    // tries again.
    if (texture_ == nullptr) return;
    // With blending off, the frame's pixels are copied as they are instead of being blended over
    // the cleared target.
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
  }
  cairo_surface_flush(surface);
  // The surface is flushed first so that cairo's pending drawing is in the data; the stride passed
  // along accounts for any row padding.
  SDL_UpdateTexture(texture_, nullptr, cairo_image_surface_get_data(surface),
                    cairo_image_surface_get_stride(surface));
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void Window::set_ime_rect(const std::optional<Rect>& rect) {
  // An unchanged rectangle is skipped. Passing none only clears the stored value and leaves SDL's
  // last rectangle in place.
  if (rect == ime_rect_) return;
  ime_rect_ = rect;
  if (!rect) return;
  // 1 / window_to_logical() is user_scale_: logical (10, 20) at GDK_SCALE 2 becomes window (20,
  // 40), and the width and height are floored at 1.
  const double to_window = 1.0 / window_to_logical();
  SDL_Rect r{static_cast<int>(rect->x0 * to_window), static_cast<int>(rect->y0 * to_window),
             std::max(1, static_cast<int>(rect->width() * to_window)),
             std::max(1, static_cast<int>(rect->height() * to_window))};
  SDL_SetTextInputRect(&r);
}

void Window::set_cursor(CursorShape shape) {
  // Repeating the current shape does nothing, and a cursor that failed to load leaves the current
  // one showing.
  if (shape == cursor_shape_) return;
  cursor_shape_ = shape;
  SDL_Cursor* cursor = cursors_[static_cast<int>(shape)];
  if (cursor != nullptr) SDL_SetCursor(cursor);
}

Point Window::screen_origin() const {
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  return Point{static_cast<double>(x), static_cast<double>(y)};
}

bool Window::has_input_focus() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

}  // namespace vumo_ui
