"""pytest fixtures for the balancer loop."""
