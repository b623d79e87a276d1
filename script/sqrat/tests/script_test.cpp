#include "script/sqrat/sqrat.h"
