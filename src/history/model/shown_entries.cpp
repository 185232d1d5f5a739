/*
 * Runs each entry the selector lets out through folder, filter and sink in turn; the callback uses
 * this object's own members.
 */
#include "history/model/shown_entries.hpp"

namespace history {

ShownEntries::ShownEntries(TimeFilter window, const EntryFilter& filter, EntrySink show)
    : filter_(filter), show_(std::move(show)), selector_(window, [this](Entry&& entry) {
          folder_.fold(entry);
          if (filter_.apply(entry)) {
              show_(std::move(entry));
          }
      }) {}

}  // namespace history
