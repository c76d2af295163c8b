// host/shell/command_requests.h
//
// The automation requests that reach the application's commands: search
// (results of every provider), resolve (a resource with its verbs) and
// run_verb (runs a verb the way the command palette does, to its end —
// tracked operations are followed between frames, never by blocking).
#pragma once

#include "host/actions/action_resource.h"
#include "host/automation/automation.h"
#include "host/shell/app_widget.h"
#include "host/shell/launch.h"

namespace vumo_ui {

// `widget`, `registry` and `document` (may be null) must outlive the
// dispatcher's use of them. `changed` is called whenever a verb may have
// changed what the window shows (the loop then draws a frame).
void install_command_requests(AutomationDispatcher& dispatcher, AppWidget& widget,
                              const vumo_actions::ActionRegistry& registry, DocumentHost* document,
                              std::function<void()> changed);

// A resource as automation sees it.
[[nodiscard]] Json resource_json(const vumo_actions::Resource& resource);

}  // namespace vumo_ui
