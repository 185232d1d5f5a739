#pragma once
// Decompresses gzip data with zlib as it comes, piece by piece: every member,
// one after the other, without holding more than one buffer of output. Damage
// (a bad header or check value, corrupt deflate data, a cut file, bytes after
// the last member) stops the reading; what came out before it has been handed
// on, and the damage is returned as a text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace history {

class GzipStream {
public:
    // Takes each piece of decompressed data; returns false to stop reading.
    using Sink = std::function<bool(std::string_view)>;

    explicit GzipStream(Sink sink);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // The next compressed bytes. Returns false once damage was found or the
    // sink asked to stop; later calls then do nothing.
    bool push(std::string_view compressed);
    // The compressed data ended: the damage found, if any (a member cut short
    // counts).
    std::optional<std::string> finish();
    // The sink asked to stop.
    [[nodiscard]] bool stopped() const { return stopped_; }

private:
    struct State;
    Sink sink_;
    std::unique_ptr<State> state_;
    bool started_ = false;  // some compressed byte was given
    bool inMember_ = false;
    bool stopped_ = false;
    std::optional<std::string> damage_;
};

}  // namespace history
