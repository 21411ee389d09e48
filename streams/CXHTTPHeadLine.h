// CXHTTPReadHeadLine: reads one line of an HTTP message head (a request line, a status line, a
// header line) through a text streamer, with the two bounds every head reader needs before it keeps
// a byte: the length of one line and the bytes left for the whole head. The HTTP client reads reply
// heads and the HTTP server request heads with it.
//
// Line ends are those of CXTextStreamer (CR, LF, CR LF and LF CR each end one line); they are not
// stored and do not count against either bound.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXTextStreamer.h"

// OK with ended = true for a line closed by a line end; OK with ended = false when the stream ended
// first (line holds what came; the stream's recorded result tells why). BadFormat as soon as the line
// would pass maxLine bytes or budget runs out; budget is lowered by every byte kept.
[[nodiscard]] CXResultCode CXHTTPReadHeadLine(CXTextStreamer& reader, CXStringEdit& line, unsigned long maxLine,
                                              unsigned long& budget, bool& ended);
