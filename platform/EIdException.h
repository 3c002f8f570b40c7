#pragma once
// Base of every exception of the network and message code.
#include "platform/Exception.h"

KORVEX_DECLARE_EXCEPTION(EIdException, Exception);
// Raised when the local time zone cannot be read.
KORVEX_DECLARE_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);
