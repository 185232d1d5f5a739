/*
 * Passes a report to toolMessage in a fixed order: the errors, then the notes, then heard.note if
 * it is set; an empty report sends nothing.
 */
#include "history/views/device_messages.hpp"

#include <string>

namespace history {

void tellDeviceReport(ToolIo& io, std::string_view device, const DeviceReport& report, bool fleet) {
    for (const std::string& error : report.errors) {
        toolMessage(io, error);
    }
    const std::string prefix = fleet ? "note: " + std::string(device) + ": " : "note: ";
    for (const std::string& note : report.notes) {
        toolMessage(io, prefix + note);
    }
    if (report.heard.note) {
        toolMessage(io, prefix + *report.heard.note);
    }
}

}  // namespace history
