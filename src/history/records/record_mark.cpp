#include "history/records/record_mark.hpp"

#include <algorithm>

namespace history {
namespace {

// FNV-1a, 64 bits, taken a piece at a time: the same on every machine.
class Fnv {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
    }
    [[nodiscard]] std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Of each end of a record, what is hashed: enough to tell apart two records
// of one second and one size (a list grows at its end), a fixed cost however
// large the record.
constexpr std::size_t endBytes = 512;

}  // namespace

RecordMark markOf(const SplitRecord& record) {
    Fnv fnv;
    fnv.add(record.level);
    fnv.add(record.stamp);
    fnv.add(std::to_string(record.raw.size()));
    const std::string_view raw = record.raw;
    const std::size_t head = std::min(raw.size(), endBytes);
    fnv.add(raw.substr(0, head));
    fnv.add(raw.substr(std::max(head, raw.size() - std::min(raw.size(), endBytes))));
    return fnv.value();
}

}  // namespace history
