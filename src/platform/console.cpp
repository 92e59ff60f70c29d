// Placeholder for console byte output and the process.
