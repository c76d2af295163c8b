/*
 * Drives the launch builders directly and checks the app they return. The tests cover the mode
 * chosen from the switches, the empty mode ignoring presets and the forced bubble, each preset
 * applied to the demo session, the sidebar rule at the 820 width threshold, and the launch record
 * with its setup hook. Launch arguments come from args(), which defaults the width to 1280, so
 * only the width test reaches the threshold. PrintTo makes SessionStatus mismatches readable in
 * failure output.
 */
#include "app/launch_modes.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace db_client {

// Readable failure messages for status comparisons.
[[maybe_unused]] static void PrintTo(const SessionStatus& status, std::ostream* out) {
  *out << static_cast<int>(status.kind) << " \"" << status.message << '"';
}

namespace {

using vumo_ui::FlapState;
using vumo_ui::LaunchArgs;

LaunchArgs args(std::vector<std::string> switches, std::optional<std::uint32_t> width = 1280) {
  return LaunchArgs(std::move(switches), width);
}

TEST(LaunchModes, SwitchesChooseTheMode) {
  const std::vector<std::pair<std::vector<std::string>, LaunchMode>> cases{
      {{}, LaunchMode::Normal},
      {{"--status"}, LaunchMode::WithStatus},
      {{"--empty"}, LaunchMode::Empty},
      {{"--status", "--empty"}, LaunchMode::Empty},
      {{"--empty", "--status"}, LaunchMode::Empty},
  };
  // Both orders of "--status" and "--empty" give Empty, which shows that "--empty" wins regardless
  // of position.
  for (const auto& [switches, mode] : cases) EXPECT_EQ(choose_launch_mode(args(switches)), mode);
}

TEST(LaunchModes, EmptyModeIgnoresPresetsAndForcesNoBubble) {
  // Empty strings still make every optional present, so this is the fullest preset set; the
  // "--empty" switch must discard it all.
  const LaunchPresets all{"tracks", "data", "", "", ""};

  auto empty = build_root_view(args({"--empty", "--status"}), all);
  EXPECT_FALSE(empty->demo_workspace());
  EXPECT_TRUE(empty->session().connections().empty());
  EXPECT_EQ(empty->session().status(), SessionStatus::idle());
  EXPECT_FALSE(empty->pending_run());
  EXPECT_FALSE(empty->workspace().dialog().is_open());
  EXPECT_EQ(empty->workspace().tab(), WorkspaceTab::Query);
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  // At 100 ms after build the bubble is fully transparent, so "--status" forced nothing in Empty
  // mode.
  EXPECT_EQ(empty->workspace().status_bubble().bubble().alpha(later), 0.0);

  // Status mode with no presets still builds the demo, which has three connections, and its bubble
  // is already visible at 100 ms.
  auto status = build_root_view(args({"--status"}), {});
  EXPECT_TRUE(status->demo_workspace());
  EXPECT_EQ(status->session().connections().size(), 3u);
  // Poked while it was built: visible on the first frame.
  EXPECT_GT(status->workspace().status_bubble().bubble().alpha(std::chrono::steady_clock::now() +
                                                               std::chrono::milliseconds(100)),
            0.0);
}

TEST(LaunchModes, PresetsApplyInOrder) {
  struct Case {
    LaunchPresets presets;
    const char* relation;  // the selected relation
    WorkspaceTab tab;
    bool page;  // a data page arrived
  };
  // "nope" and "Tracks" find no relation, so the demo's own "albums" stays selected. "Data" is not
  // "data", so the tab stays Query with no page. A tracks selection alone still yields a page.
  const std::vector<Case> cases{
      {{}, "albums", WorkspaceTab::Query, false},
      {{"tracks", "data", {}, {}, {}}, "tracks", WorkspaceTab::Data, true},
      {{{}, "data", {}, {}, {}}, "albums", WorkspaceTab::Data, true},
      {{"tracks", {}, {}, {}, {}}, "tracks", WorkspaceTab::Query, true},
      {{"nope", {}, {}, {}, {}}, "albums", WorkspaceTab::Query, false},
      {{"Tracks", "structure", {}, {}, {}}, "albums", WorkspaceTab::Structure, false},
      {{{}, "Data", {}, {}, {}}, "albums", WorkspaceTab::Query, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presets.table.value_or("-") + " " + c.presets.tab.value_or("-"));
    auto app = build_preset_workspace(c.presets);
    EXPECT_TRUE(app->demo_workspace());
    ASSERT_TRUE(app->session().selected_relation());
    EXPECT_EQ(app->session().selected_relation()->name, c.relation);
    EXPECT_EQ(app->workspace().tab(), c.tab);
    EXPECT_EQ(app->session().data_page().has_value(), c.page);
    EXPECT_EQ(app->session().worker().outstanding(), 0u);
    EXPECT_FALSE(app->workspace().dialog().is_open());
    EXPECT_FALSE(app->pending_run());
    // Every preset build ends with the demo result's Finished status unless the error preset is
    // set.
    EXPECT_EQ(app->session().status().kind, SessionStatus::Kind::Finished) << "the demo result";
  }
  {
    auto app = build_preset_workspace({"tracks", "data", {}, {}, {}});
    ASSERT_TRUE(app->session().data_page());
    EXPECT_EQ(app->session().data_page()->columns.at(0), "track_id");
  }

  // Present-but-empty presets still act: modal opens the dialog, error sets the fixed failure
  // text, and confirm queues exactly one pending statement.
  auto app = build_preset_workspace({{}, {}, "", "", ""});
  EXPECT_TRUE(app->workspace().dialog().is_open());
  EXPECT_EQ(app->session().status(),
            SessionStatus::failed("Connection refused \u2014 retry when the server is reachable"));
  ASSERT_TRUE(app->pending_run());
  EXPECT_EQ(app->pending_run()->statements, std::vector<std::string>{"DELETE FROM tracks"});
}

TEST(LaunchModes, InitialWidthDecidesTheSidebar) {
  struct Case {
    std::optional<std::uint32_t> width;
    FlapState::Open open;
    double revealed;
  };
  // 819 and 820 bracket the threshold, and an absent width falls back to 1280, which opens the
  // sidebar.
  for (const Case& c :
       {Case{819, FlapState::Open::Closed, 0.0}, Case{820, FlapState::Open::Open, 1.0},
        Case{std::nullopt, FlapState::Open::Open, 1.0}}) {
    auto app = build_root_view(args({"--empty"}, c.width), {});
    EXPECT_EQ(app->workspace().sidebar().flap().open, c.open) << c.width.value_or(0);
    EXPECT_EQ(app->workspace().sidebar().flap().revealed, c.revealed);
    EXPECT_FALSE(app->workspace().sidebar().flap().last_decision);
  }
}

TEST(LaunchModes, LaunchRecordAndSetupHook) {
  const vumo_ui::LaunchConfig config = launch_config();
  EXPECT_EQ(config.application_id, "so.vumo.db-client");
  EXPECT_EQ(config.switches, (std::vector<std::string>{"--empty", "--status"}));
  EXPECT_EQ(config.default_window_size(), (std::pair<int, int>{1280, 800}));
  for (const auto& list : config.further_lists) EXPECT_TRUE(list.empty());
  EXPECT_EQ(config.host_switches, (std::array<bool, 3>{false, true, true}));

  // The factory builds a document-bound workspace with the builder's sidebar.
  auto widget = config.workspace_factory();
  auto* app = dynamic_cast<DbClientApp*>(widget.get());
  ASSERT_NE(app, nullptr);
  EXPECT_FALSE(app->demo_workspace());
  // Automatic, because the factory skips build_root_view and so never applies the width rule.
  EXPECT_EQ(app->workspace().sidebar().flap().open, FlapState::Open::Automatic);
  EXPECT_EQ(app->workspace().sidebar().flap().revealed, 1.0);

  vumo_ui::App host;
  setup_app(host);
  EXPECT_EQ(host.window_title(), "Database Client");
  // setup_app must have registered the action type in the host's registry, not only set the title.
  EXPECT_TRUE(host.action_registry().knows("db_client.action"));
}

}  // namespace
}  // namespace db_client
