// The log lines of the server-side foundation (settings reader, directives,
// transaction formatter, call-table handshake). They go to the logging
// library's Log; a test may route them elsewhere to read them back.
#pragma once

namespace kvn {

// Receives one finished line (already formatted) with its level.
using ServerLogSink = void (*)(int level, const char* line);

// Formats like printf and hands the line to the sink. Never pass outside
// text as the format.
void serverLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces the sink (null: back to Log) and returns the previous one.
ServerLogSink setServerLogSink(ServerLogSink sink);

}  // namespace kvn
