// views/host_widgets.h
//
// The one way the views include the host's widgets. host/events.h names its
// typed-text event vumo_ui::TextInput and host/widgets.h names its
// single-line field the same; until the host settles the clash, the event is
// read here under the name TextInputEvent. The views never name the event,
// so nothing else depends on this header's trick. Include it before any
// other host header that pulls in host/events.h.
#pragma once

#define TextInput TextInputEvent
#include "host/events.h"
#undef TextInput

#include "host/access.h"
#include "host/colors.h"
#include "host/geometry.h"
#include "host/scene.h"
#include "host/text.h"
#include "host/widgets.h"
