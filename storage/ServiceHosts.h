#pragma once

// Host names of the store's services. Deployment settings: override them at
// configure time (-DVARLO_STORE_HOST=... etc.), never in the code that uses them.
#ifndef VARLO_STORE_HOST
#define VARLO_STORE_HOST "www.varlo.fr"
#endif
#ifndef VARLO_STAGING_HOST
#define VARLO_STAGING_HOST "preprod.varlo.fr"
#endif
#ifndef VARLO_STATUS_HOST
#define VARLO_STATUS_HOST "status.varlo.fr"
#endif
#ifndef VARLO_STAGING_STATUS_HOST
#define VARLO_STAGING_STATUS_HOST "preprod-status.varlo.fr"
#endif
