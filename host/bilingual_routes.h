#pragma once
// The host's side of the bilingual routes: their registration behind the
// server's request guards, its error envelopes and its incident log.
#include "duetgate/duetgate.h"

namespace importhost {

class GuardedServer;

duetgate::Host duetgate_host(GuardedServer& server);

}  // namespace importhost
