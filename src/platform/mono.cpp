// Placeholder for the monochrome adapter.
