// Every record of the store and the small shared records, in one include.
#pragma once

#include "model/alarm.h"
#include "model/alarm_defination.h"
#include "model/bgp_peer.h"
#include "model/device.h"
#include "model/group.h"
#include "model/notification.h"
#include "model/port.h"
#include "model/port_monitor.h"
#include "model/resource_error.h"
#include "model/topo.h"
#include "model/trap_user.h"
#include "model/user.h"
