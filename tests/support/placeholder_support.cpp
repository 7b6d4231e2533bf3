// Placeholder translation unit; remove once real sources exist.
