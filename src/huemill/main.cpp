// Placeholder until the palette tool lands.
int main() { return 0; }
