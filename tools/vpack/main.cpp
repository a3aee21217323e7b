// Placeholder until the compression tool lands.
int main() { return 1; }
