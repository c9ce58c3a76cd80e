// The private status both WAI roles indicate once a peer's port is secured.
#pragma once

struct QXMPAdapter;

// Indicates EVENT_CODE_WAPI_PORT_SECURED in a 68-byte private status record, then completes it.
void WapiIndicatePortSecured(QXMPAdapter* pAd);
