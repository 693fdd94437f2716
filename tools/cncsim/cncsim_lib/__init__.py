"""Controller simulator: one module per service, plus the shared controller state."""
