// All reference-counted base objects of the platform layer.
#pragma once

#include "platform/cf_array.h"
#include "platform/cf_base.h"
#include "platform/cf_data.h"
#include "platform/cf_dictionary.h"
#include "platform/cf_number.h"
#include "platform/cf_string.h"
