#pragma once
// tallowfen-history --prometheus: the devices' state as metrics in the text
// format that a metrics scraper reads, for a node exporter's textfile
// collector (packaging/examples/tallowfen-history-metrics.service writes
// the file). Each metric is a gauge, with one sample per device, labelled
// {device="NAME"}; a device whose value is not known has no sample of it:
//   tallowfen_last_heard_timestamp_seconds   when the collector last heard
//                                            from it (Unix time)
//   tallowfen_last_record_timestamp_seconds  the time of its last record
//   tallowfen_usb_devices_attached           at its last USB tree, buses not
//                                            counted
//   tallowfen_silent                         1 when silent (summary_counter.hpp)
//   tallowfen_usb_probe_failures             within the window
//   tallowfen_kernel_messages_new            kernel lines new within the
//                                            window (matching -g where given)
//   tallowfen_read_complete                  1 when its directory was read whole
// and, without a label, tallowfen_devices: how many devices were read (0
// where the root could not be). The window is --check's: --since/--until,
// the hour before --until (or now) without --since.
//
// The format wants every sample of a metric together, after its HELP and
// TYPE lines, and devices come one at a time: the samples wait in an
// external sort (external_sort.hpp), keyed by metric and then by the
// device's place in name order, so memory stays bounded however many
// devices there are. A label value is the name as text shows it
// (display_text.hpp: valid UTF-8, every name distinct), with the backslash,
// the double quote and the line feed escaped as the format wants.
//
// Exit status as the timeline's: 0 when everything was read, 1 otherwise.

#include "history/options.hpp"
#include "history/views/tool_io.hpp"

namespace history {

int showPrometheus(const Options& options, ToolIo& io);

}  // namespace history
