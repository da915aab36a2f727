// The server capabilities and settings texts come from the mail system:
// whatever they hold, reading them must end cleanly with every count in
// range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvn/server_log.h"
#include "kvn/server_settings.h"

namespace {
void quiet(int, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvn::setServerLogSink(&quiet);
  // The first NUL (if any) splits the input into the two texts.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string capabilities = input.substr(0, split);
  const std::string settings = split == std::string::npos ? std::string() : input.substr(split + 1);

  kvn::ServerSettings parsed;
  parsed.parseServerXml(capabilities.c_str(), settings.c_str());
  if (parsed._cryptoAlgorithmCount > kvn::ServerSettings::kMaxCryptoAlgorithms ||
      parsed._serviceEncodingCount > kvn::ServerSettings::kMaxServiceEncodings ||
      parsed._routerServerCount > kvn::ServerSettings::kMaxRouterServers) {
    std::abort();
  }
  for (std::uint32_t i = 0; i < parsed._serviceEncodingCount; ++i) {
    if (parsed._serviceEncodings[i].length > kvn::ServiceEncoding::kMaxBytes) std::abort();
  }
  std::uint8_t out[kvn::ServiceEncoding::kMaxBytes];
  std::uint32_t length = 0;
  for (std::uint32_t service = 1; service <= 4; ++service) parsed.getServiceEncodings(out, &length, service);
  return 0;
}
