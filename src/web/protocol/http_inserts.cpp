// HTML inserts into the pages of a web session: they wait for the tag
// scanner of the web sessions; until then pages are passed on unchanged.
#include "web/protocol/http_internal.h"

void HttpApplyInserts(CHttpHandlerThreadData*) {}
