// The write-enable switches: one environment variable per module format, named in its row of the
// format table and read when the module attaches.
#pragma once

namespace audioprocs {

// The value of a switch whose variable is set: on exactly when the text is "YES" in any case.
bool switchTextEnables(const char* text);

}  // namespace audioprocs
