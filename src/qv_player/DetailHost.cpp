/*
 * Keeps a replaceable detail host; with none set, the player's own host serves.
 */
#include "qv_player/DetailHost.h"

namespace {
DetailHost* g_host = nullptr;
}

DetailHost& detailHost() { return g_host ? *g_host : playerDetailHost(); }

void setDetailHost(DetailHost* host) { g_host = host; }
