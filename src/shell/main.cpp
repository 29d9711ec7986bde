#include <cstdio>

int main() {
    std::printf("zib %s\n", ZIB_VERSION);
    return 0;
}
