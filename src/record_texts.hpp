#pragma once
// The messages of the service's own records, beside the probe outputs: the
// start-up record's text (followed by the threshold's name) and the USB
// probe's failure. tallowfen-history recognises the records by these same
// constants, so the writer and the reader cannot drift apart.

#include <string_view>

inline constexpr std::string_view startupText =
    "<Startup> Logging system was initialized. Logging level is set to: ";
inline constexpr std::string_view usbProbeFailedText = "getLsUsb error";
