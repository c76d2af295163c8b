// views/host_widgets.h
//
// The one way the views include the host's widgets. An early form of
// host/events.h named its typed-text event vumo_ui::TextInput, clashing with
// the single-line field of host/widgets.h; the host now calls the event
// TextInputEvent. The define below gives older headers that same name and
// does nothing with newer ones, so this header reduces to the plain includes
// once the host's headers are merged. Include it before any other host
// header that pulls in host/events.h.
#pragma once

#define TextInput TextInputEvent
#include "host/ui/events.h"
#undef TextInput

#include "host/gfx/colors.h"
#include "host/gfx/geometry.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"
#include "host/ui/widgets.h"
