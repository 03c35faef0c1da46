// The byte and count bound of one page of rows sent in one frame: rows are
// added while the frame stays under PAGE_FRAME_BYTES and the count fits its
// u16, so what others stored (fat messages, many small ones) can never make a
// page too large to send or to decode. The first row always goes, so a single
// large row still leaves alone and a reader paging on always progresses.
//
// Callers build the page in order, ask take() for each row and stop at the
// first refusal; cut() then says more rows were left out, which the page's
// "more" flag or cursor must tell the client. Plain value; any thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/binary_writer.h"
#include "common/clock.h"
#include "common/packet.h"

namespace orvane {

inline constexpr std::size_t PAGE_FRAME_BYTES = 1024 * 1024;  // a page's frame stays below this
inline constexpr std::size_t PAGE_MAX_ROWS = 65535;           // a u16 count

// The row's bytes on the wire.
template <class R>
std::size_t wire_size(const R& row) {
    BinaryWriter w;
    serialize(w, row);
    return w.size();
}

class PageBudget {
public:
    // `reserved`: the page's bytes besides its rows (fields, other lists' counts).
    explicit PageBudget(std::size_t reserved = 64) : used_(FRAME_HEADER_SIZE + reserved) {}

    // Whether a row of `bytes` joins the page; once one is refused every later
    // one is too, so a page is always a prefix.
    bool take(std::size_t bytes) {
        if (cut_) return false;
        if (rows_ != 0 && (rows_ >= PAGE_MAX_ROWS || used_ + bytes >= PAGE_FRAME_BYTES)) {
            cut_ = true;
            return false;
        }
        used_ += bytes;
        ++rows_;
        return true;
    }
    template <class R>
    bool take_row(const R& row) {
        return take(wire_size(row));
    }

    bool cut() const { return cut_; }
    std::size_t rows() const { return rows_; }
    std::size_t bytes() const { return used_; }

private:
    std::size_t used_;
    std::size_t rows_ = 0;
    bool cut_ = false;
};

// Keeps the longest prefix of `rows` that fits one page; true when rows were
// dropped.
template <class R>
bool cut_to_page(std::vector<R>& rows, std::size_t reserved = 64) {
    PageBudget budget(reserved);
    std::size_t n = 0;
    while (n < rows.size() && budget.take_row(rows[n])) ++n;
    if (n == rows.size()) return false;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end());
    return true;
}

// Whether a line about a page, which any reader may cause again and again,
// may be logged now: at most once a minute per `last` (steady ms). Any thread.
inline bool page_log_due(std::atomic<int64_t>& last) {
    const int64_t now = steady_ms();
    int64_t seen = last.load();
    return (seen == 0 || now - seen >= 60000) && last.compare_exchange_strong(seen, now);
}

// Whether a whole list of `n` entries can go in one record with a u16 count.
// A longer one is refused, never wrapped (a wrapped count no longer decodes):
// "<area> <what> of <n> entries is longer than its count can carry; not sent",
// once a minute per `last`.
inline bool list_fits_count(std::size_t n, const char* area, const char* what, std::atomic<int64_t>& last) {
    if (n <= PAGE_MAX_ROWS) return true;
    if (page_log_due(last))
        std::fprintf(stderr, "%s %s of %zu entries is longer than its count can carry; not sent\n", area, what, n);
    return false;
}

// Cuts a newest-first page (rows with a `timestamp`, ms) to one frame, for a
// reader that pages back with "before = the oldest time kept": the next page
// starts strictly before that time, so a cut inside one millisecond drops
// that millisecond's kept rows too, unless they are all the page holds; the
// rest of that millisecond is then skipped, which is logged once a minute per
// `last` with `area` in front. `left_out_time`: the time of a row the reader
// already left out (its own budget while reading), if any.
template <class R>
void cut_newest_first(std::vector<R>& page, std::optional<int64_t> left_out_time, const char* area,
                      std::atomic<int64_t>& last) {
    PageBudget budget;
    std::size_t n = 0;
    while (n < page.size() && budget.take_row(page[n])) ++n;
    if (n < page.size()) {
        left_out_time = page[n].timestamp;
        page.resize(n);
    }
    if (!left_out_time) return;
    std::size_t keep = page.size();
    while (keep > 0 && page[keep - 1].timestamp == *left_out_time) --keep;
    if (keep > 0) {
        page.resize(keep);
    } else if (!page.empty() && page_log_due(last)) {
        std::fprintf(stderr, "%s History page cut inside one millisecond (%lld): older rows of it are skipped\n", area,
                     static_cast<long long>(*left_out_time));
    }
}

}  // namespace orvane
