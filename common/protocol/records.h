// Every wire record of the client protocol, for code that wants them all.
#pragma once

#include "common/protocol/auth_records.h"
#include "common/protocol/channel_records.h"
#include "common/protocol/media_records.h"
#include "common/protocol/message_type.h"
#include "common/protocol/shared_records.h"
#include "common/protocol/voice_records.h"
