#pragma once
#include <memory>

#include "platform/network_monitor.hpp"

namespace kivo {

// GIO's network monitor (GNetworkMonitor's "network-metered" and "network-available"), followed on a
// thread of its own with a main context of its own, so changes arrive whichever loop the front end runs,
// or none. GIO picks the source: NetworkManager on the system bus when it runs (its State, Connectivity
// and Metered properties), else the kernel's netlink, which has a network while a default route exists
// and never says metered; GIO_USE_NETWORK_MONITOR names one ("networkmanager", "netlink", "portal").
std::unique_ptr<NetworkMonitor> make_gio_network_monitor();

}  // namespace kivo
