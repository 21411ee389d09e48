/*
 * Gathers one line per call, character by character, while the caller's budget carries over
 * between calls.
 */
#include "streams/CXHTTPHeadLine.h"

CXResultCode CXHTTPReadHeadLine(CXTextStreamer& reader, CXStringEdit& line, unsigned long maxLine,
                                unsigned long& budget, bool& ended)
{
    line.Clear();
    ended = false;
    char c;
    while (reader.ReadChar(c)) {
        if (c == '\r') {
            ended = true;
            return CXResultCode::OK;
        }
        // Checked after the line end, so with maxLine 3 "abc" still passes and a fourth byte fails
        // unstored.
        if (line.GetLength() >= maxLine || budget == 0)
            return CXResultCode::BadFormat;
        --budget;
        line.Add(c);
    }
    return CXResultCode::OK;
}
