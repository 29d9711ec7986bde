// Builds the shared hash code for AVX-512; the include reads these macros.
#define XXH_VECTOR XXH_AVX512
#define ZIB_XXH_VARIANTE avx512
#define ZIB_XXH_NAME "avx512"
#include "offload/xxh3_variante.inc"
