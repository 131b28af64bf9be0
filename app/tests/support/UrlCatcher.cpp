#include "support/UrlCatcher.h"
