// Base64 (RFC 4648, with padding) for the kitty graphics payload. Written here because it is
// twenty lines, and no small Debian library offers it without a large dependency (glib, OpenSSL).
#pragma once

#include <string>
#include <string_view>

namespace tolvenik {

std::string base64Encode(std::string_view bytes);

}  // namespace tolvenik
