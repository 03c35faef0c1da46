// How a page reader reads on past the rows no frame can carry: they are left
// out (broadcast_size.h), and a page holding fewer rows than asked for must
// still mean that the rows have ended, or a reader paging on would take it
// for the end and never reach the older ones. Plain function; any thread.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "server/channels/broadcast_size.h"

namespace orvane::server::channels {

// A page of at most `rows` rows (a batch may bring more; they are kept), read
// in batches: `read(wanted, batch)` appends up to `wanted` rows that follow
// the last batch, moves its own cursor past every row it appended, and says
// whether more rows may follow. The rows no frame carries are left out, and
// a batch that left any out is followed by another, until the page is full or
// the rows end.
template <class Row, class ReadBatch>
std::vector<Row> read_past_unsendable(std::size_t rows, ReadBatch&& read) {
    std::vector<Row> page;
    while (page.size() < rows) {
        std::vector<Row> batch;
        const bool more = read(rows - page.size(), batch);
        const std::size_t dropped = drop_unsendable(batch);
        if (page.empty()) page = std::move(batch);
        else page.insert(page.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        if (dropped == 0 || !more) break;
    }
    return page;
}

}  // namespace orvane::server::channels
