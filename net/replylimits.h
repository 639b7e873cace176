#pragma once

#include <QtGlobal>

// Bounds on what one reply of the service may cost the client. Each is far above what a real
// service sends, so only a broken or hostile peer ever meets them.
namespace ReplyLimits {

// Decoded bytes of one reply. The largest real reply carries one QR text (at most 4 MiB) in
// its envelope; the rest is headroom for escaping and the other fields.
constexpr qint64 maxReplyBytes = 8 * 1024 * 1024;
// Product entries of the "/app/info/" reply whose versions are asked for. The lookup is by the
// one product name "CAD", so a real reply lists one entry, or a few.
constexpr int maxProducts = 20;
// Orders of one "/order/mobile/" reply put in the lookup table; the service itself sends at
// most this many, the newest.
constexpr int maxOrders = 500;

} // namespace ReplyLimits
