// Placeholder so that the tree links; replaced by the real unit.
int main() { return 0; }
