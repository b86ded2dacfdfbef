/*
 * Turns an adapter error into a string literal, so the pointer stays valid for the whole run and
 * must not be freed.
 */
#include "netcfg/IAdapterConfig.h"

const char* AdapterErrorName(EAdapterError error) {
    switch (error) {
        case EAdapterError::None:
            return "none";
        case EAdapterError::Unreachable:
            return "unreachable";
        case EAdapterError::NotFound:
            return "not found";
        case EAdapterError::InvalidArgument:
            return "invalid argument";
        case EAdapterError::AccessDenied:
            return "access denied";
        case EAdapterError::NotSupported:
            return "not supported";
        case EAdapterError::Failed:
            return "failed";
    }
    // Reached only by a number cast to the enum without a matching enumerator.
    return "failed";
}
