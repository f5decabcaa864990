#pragma once
/* What the C host of c_host.c found in a plugin library; shared by the C source and its C++ test. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KUA_C_HOST_MAX_ENDPOINTS 16

typedef struct KuaCHostSummary {
    uint32_t apiMajor, apiMinor, apiPatch;
    char shortName[64];
    uint32_t endpoints;
    uint32_t methods[KUA_C_HOST_MAX_ENDPOINTS];
    char paths[KUA_C_HOST_MAX_ENDPOINTS][96];
    uint32_t types;
    size_t valueSize, responseSize, endpointSize;
    uint32_t stringKind;
} KuaCHostSummary;

/* Loads the library at path, calls its export with plugin API version 18.0.0, reads the description,
 * shuts the plugin down and closes the library. 0 when the library or its export cannot be found. */
int KuaCHostDescribe(const char* path, const char* exportName, KuaCHostSummary* summary);

#ifdef __cplusplus
}
#endif
