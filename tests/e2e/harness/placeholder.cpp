// Placeholder so that the tree links; replaced by the real harness.
namespace e2e_harness_placeholder {}
