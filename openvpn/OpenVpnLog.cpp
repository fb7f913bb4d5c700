/*
 * Defines the logging category shared by the OpenVPN set-up and service-control code.
 */
#include "openvpn/OpenVpnLog.h"

Q_LOGGING_CATEGORY(lcOpenVpn, "zorvalent.openvpn")
