// Brackwater: one include for the whole stack.
#pragma once

// Run-time library
#include "platform/Classes.h"
#include "platform/Collections.h"
#include "platform/DateUtils.h"
#include "platform/EnumSet.h"
#include "platform/Format.h"
#include "platform/Modules.h"
#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"
#include "platform/System.h"
#include "platform/Threads.h"
#include "platform/Utf8.h"

// Foundation
#include "core/IdAntiFreezeBase.h"
#include "core/IdBytes.h"
#include "core/IdCodePages.h"
#include "core/IdComponent.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "core/IdStreamRoutines.h"
#include "core/IdStreamVCL.h"
#include "core/IdTextEncoding.h"
#include "core/IdTextRoutines.h"
#include "core/IdTime.h"
