/*
 * Registers the GIF library records with the codec in wire order. GifLibraryEntry's two reserved
 * uint16_t members are still written, adding four bytes to each entry.
 */
#include "common/protocol/gif_records.h"

namespace orvane {

ORVANE_RECORD(GifLibrarySearchRequest, f(&R::query), f(&R::limit))

ORVANE_RECORD(GifLibraryEntry, f(&R::media_id), f(&R::filename), f(&R::tags), f(&R::use_count), f(&R::reserved_a),
              f(&R::reserved_b))

ORVANE_RECORD(GifLibraryListResponse, f(&R::entries), f(&R::can_manage))

ORVANE_RECORD(GifLibraryTagRequest, f(&R::media_id), f(&R::tags))

ORVANE_RECORD(GifLibraryRemoveRequest, f(&R::media_id))

ORVANE_RECORD(GifLibraryUpdatedBroadcast, f(&R::reserved))

}  // namespace orvane
