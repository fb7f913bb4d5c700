#pragma once
// The logging category of the OpenVPN connection ("zorvalent.openvpn"). Nothing logged under it
// carries a password, a management password or a credential line.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcOpenVpn)
