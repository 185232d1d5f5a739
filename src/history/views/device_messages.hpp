#pragma once
// What reading a device had to say, as the tool's messages: its errors as
// they are, its notes marked as notes and, in a fleet, with the device's
// name in front.

#include <string_view>

#include "history/model/device_reader.hpp"
#include "history/views/tool_io.hpp"

namespace history {

void tellDeviceReport(ToolIo& io, std::string_view device, const DeviceReport& report, bool fleet);

}  // namespace history
