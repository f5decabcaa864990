/* A host written in C: it includes the ABI header (with no C++ around it), loads a plugin library through
 * its export and reads the API description the plugin hands back. Compiled as C11 with pedantic errors, so
 * that the header stays usable from C. */
#include <dlfcn.h>
#include <string.h>

#include "sdk/frame/host_records.h"
#include "tests/host/c_host.h"

/* Under AddressSanitizer a closed library stays mapped, as in the simulated host: what the plugin's static
 * data holds is then not reported as leaked. */
#if defined(__SANITIZE_ADDRESS__)
#define KUA_C_HOST_OPEN_FLAGS (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KUA_C_HOST_OPEN_FLAGS (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)
#endif
#endif
#ifndef KUA_C_HOST_OPEN_FLAGS
#define KUA_C_HOST_OPEN_FLAGS (RTLD_NOW | RTLD_LOCAL)
#endif

int KuaCHostDescribe(const char* path, const char* exportName, KuaCHostSummary* summary) {
    memset(summary, 0, sizeof *summary);
    void* library = dlopen(path, KUA_C_HOST_OPEN_FLAGS);
    if (library == NULL) return 0;
    PluginLoadFunction load;
    /* The POSIX way of turning a data pointer into a function pointer. */
    *(void**)(&load) = dlsym(library, exportName);
    if (load == NULL) {
        dlclose(library);
        return 0;
    }
    PluginHostInfo info;
    memset(&info, 0, sizeof info);
    info.apiMajor = 18;
    load(&info);
    summary->apiMajor = info.apiMajor;
    summary->apiMinor = info.apiMinor;
    summary->apiPatch = info.apiPatch;
    if (info.shortName != NULL) strncpy(summary->shortName, info.shortName, sizeof summary->shortName - 1);
    const PluginApiDescription* description = info.description;
    if (description != NULL) {
        /* Each table is an array and a chain through its first word; the chain is followed here. */
        const PluginApiEndpoint* endpoint = description->endpointCount != 0 ? description->endpoints : NULL;
        for (; endpoint != NULL && summary->endpoints < KUA_C_HOST_MAX_ENDPOINTS; endpoint = endpoint->next) {
            strncpy(summary->paths[summary->endpoints], endpoint->path, sizeof summary->paths[0] - 1);
            summary->methods[summary->endpoints] = endpoint->method;
            ++summary->endpoints;
        }
        const PluginApiType* type = description->typeCount != 0 ? description->types : NULL;
        for (; type != NULL; type = type->next) ++summary->types;
    }
    summary->valueSize = sizeof(PluginHostValue);
    summary->responseSize = sizeof(PluginHostResponse);
    summary->endpointSize = sizeof(PluginApiEndpoint);
    summary->stringKind = PluginHostValueKind_String;
    /* Never initialised, so the plugin is only destroyed. */
    if (info.callbacks != NULL) info.callbacks->shutdown(info.instance);
    dlclose(library);
    return 1;
}
