// Builds the shared hash code for SSE2; the include reads these macros.
#define XXH_VECTOR XXH_SSE2
#define ZIB_XXH_VARIANTE sse2
#define ZIB_XXH_NAME "sse2"
#include "offload/xxh3_variante.inc"
