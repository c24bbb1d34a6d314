/* Every public header of libQxApi.so, as one host would include them. */
#include "QxApi.h"
#include "QxApiCodes.h"
#include "QxApiExport.h"
#include "QxApiQx900.h"
#include "QxApiService.h"
