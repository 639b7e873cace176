#pragma once

namespace Startup {

// Sets the application font, with a CJK stand-in where "Microsoft YaHei" is not installed. A file of
// its own, so that the start-up benchmark's floor sets the font the same way without the storefront.
void applyApplicationFont();

} // namespace Startup
