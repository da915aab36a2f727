/*
 * Copies the CMIME, ALP and SYNC encodings out of a ServerSettings when constructed. applyTo then
 * points a TransactionDataInput at those buffers and at the settings' router list, and reads the
 * limits and transcoder value at that time, so this object and the settings must outlive the
 * input.
 */
#include <algorithm>

#include "kvn/transaction_data.h"

namespace kvn {

ServerSettingsInputs::ServerSettingsInputs(const ServerSettings& settings) : _settings(settings) {
  settings.getServiceEncodings(_cmime, &_cmimeCount, kServiceCMIME);
  settings.getServiceEncodings(_alp, &_alpCount, kServiceALP);
  _syncListed = settings.getServiceEncodings(_sync, &_syncCount, kServiceSYNC);
}

void ServerSettingsInputs::applyTo(TransactionDataInput& input) const {
  input.cmimeEncodings = {_cmime, static_cast<int>(_cmimeCount)};
  input.alpEncodings = {_alp, static_cast<int>(_alpCount)};
  input.syncEncodings = {_sync, static_cast<int>(_syncCount)};
  _settings.getCMIMELimits(&input.limits);
  input.routerServers = _settings._routerServers.data();
  input.routerServerCount = std::min(_settings._routerServerCount, ServerSettings::kMaxRouterServers);
  input.transcoderValue = _settings._transcoderValue;
}

}  // namespace kvn
