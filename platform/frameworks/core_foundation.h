// All reference-counted base objects of the platform layer.
#pragma once

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cf_data.h"
#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_string.h"
