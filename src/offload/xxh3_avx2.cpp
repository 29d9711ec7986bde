// Builds the shared hash code for AVX2; the include reads these macros.
#define XXH_VECTOR XXH_AVX2
#define ZIB_XXH_VARIANTE avx2
#define ZIB_XXH_NAME "avx2"
#include "offload/xxh3_variante.inc"
