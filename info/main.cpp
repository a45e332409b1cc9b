// KTFINFO: reports on one object file.
#include <cstdio>

int main() {
    std::printf("\nKTFINFO v1.0\n\n");
    std::printf("KTF file information retrieval utility.\n\n");
    return 0;
}
