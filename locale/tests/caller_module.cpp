// A stand-in server plug-in that asks the locale library for its texts,
// optionally naming its table the way the Exchange plug-in does.
#ifdef CALLER_TABLE
extern "C" __attribute__((visibility("default"))) const char* QVILocaleTable() { return CALLER_TABLE; }
#endif

extern "C" __attribute__((visibility("default"))) int callerModuleMarker() { return 1; }
