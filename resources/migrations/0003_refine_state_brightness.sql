-- Brightness refinement per fluorescence channel in the refine states.
ALTER TABLE mold_refine_states ADD COLUMN fl1_mesf_refine REAL;
ALTER TABLE mold_refine_states ADD COLUMN fl2_mesf_refine REAL;
ALTER TABLE mold_refine_states ADD COLUMN fl3_mesf_refine REAL;
