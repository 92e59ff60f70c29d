// Placeholder for the terminal presenter.
