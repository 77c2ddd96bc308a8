-- The first released schema of the main database.
CREATE TABLE IF NOT EXISTS cartridge_classes (
  cartridge_class TEXT NOT NULL,
  PRIMARY KEY (cartridge_class));

CREATE TABLE IF NOT EXISTS wafers (
  id TEXT NOT NULL,
  cartridge_class_pk TEXT,
  PRIMARY KEY (id),
  FOREIGN KEY(cartridge_class_pk) REFERENCES cartridge_classes (cartridge_class));

CREATE TABLE IF NOT EXISTS molds (
  id TEXT NOT NULL,
  wafer_id TEXT,
  PRIMARY KEY (id),
  CONSTRAINT mold_wafer_id_foreign_key FOREIGN KEY(wafer_id) REFERENCES wafers (id));

CREATE TABLE IF NOT EXISTS acquisitions (
  id INTEGER NOT NULL,
  auto_stats_gen_complete BOOLEAN,
  user_marked_good_data BOOLEAN,
  comments TEXT,
  sample_description TEXT,
  date DATETIME,
  file TEXT,
  file_name TEXT,
  auto_tt_length REAL,
  auto_tt_mean REAL,
  auto_tt_std_dev REAL,
  i_high REAL,
  i_low REAL,
  noise_measure_mean REAL,
  noise_measure_sigma REAL,
  v_sense REAL,
  held_port_number INTEGER,
  n_samples INTEGER,
  op_amp_gain REAL,
  samprate REAL,
  acquisition_time REAL,
  v_high REAL,
  v_low REAL,
  acquisition_number INTEGER,
  software_version TEXT,
  "mold_ID" TEXT,
  PRIMARY KEY (id),
  FOREIGN KEY("mold_ID") REFERENCES molds (id));

CREATE TABLE IF NOT EXISTS stats_files (
  id INTEGER NOT NULL,
  stats_file_name TEXT,
  file TEXT,
  cs_mean_tt REAL,
  cs_std_tt REAL,
  cs_n INTEGER,
  csa REAL,
  diameter_scaling_factor REAL,
  ds_refine REAL,
  mold_comments TEXT,
  cartridge_cal_vers TEXT,
  conc_scaling_factor REAL,
  cs_refine REAL,
  date DATETIME,
  hp_cut REAL,
  lp_cut REAL,
  process_w_ps_filter BOOLEAN,
  process_with_cut_blocks BOOLEAN,
  minsigma REAL,
  abs_pk_threshold REAL,
  abs_neg_pk_threshold REAL,
  fit_width REAL,
  n_peaks INTEGER,
  stats_gen_time REAL,
  acquisition_id INTEGER,
  PRIMARY KEY (id),
  FOREIGN KEY(acquisition_id) REFERENCES acquisitions (id));

CREATE TABLE IF NOT EXISTS combined_files (
  id INTEGER NOT NULL,
  combined_file_name TEXT,
  raw_data_collection_date TEXT,
  sample_description TEXT,
  "comp_dsRefine" REAL,
  "comp_csRefine" REAL,
  "dsRefine" REAL,
  "csRefine" REAL,
  linearizing_s REAL,
  "calPs" REAL,
  "calPsConc" REAL,
  process_with_ps_filter BOOLEAN,
  minsigma REAL,
  date DATETIME,
  daily_combined_number INTEGER,
  acquisition_time REAL,
  "mold_ID" TEXT,
  PRIMARY KEY (id),
  FOREIGN KEY("mold_ID") REFERENCES molds (id));

CREATE TABLE IF NOT EXISTS csds (
  id INTEGER NOT NULL,
  diameter REAL,
  bin_width REAL,
  csd_value REAL,
  neg_err REAL,
  pos_err REAL,
  combined_file_id INTEGER,
  PRIMARY KEY (id),
  FOREIGN KEY(combined_file_id) REFERENCES combined_files (id));

CREATE TABLE IF NOT EXISTS mold_calibrations (
  id INTEGER NOT NULL,
  "csA" REAL,
  "diameterScalingFactor" REAL,
  user_defined BOOLEAN,
  linearity_factor REAL,
  display_label TEXT,
  mold_id TEXT,
  PRIMARY KEY (id),
  FOREIGN KEY(mold_id) REFERENCES molds (id));

CREATE TABLE IF NOT EXISTS mold_refine_states (
  id INTEGER NOT NULL,
  user_defined BOOLEAN,
  name TEXT,
  lin_refine REAL,
  cs_refine REAL,
  ds_refine REAL,
  mold_id TEXT,
  PRIMARY KEY (id),
  CONSTRAINT _name_mold_id_uc UNIQUE (name, mold_id),
  FOREIGN KEY(mold_id) REFERENCES molds (id));

CREATE TABLE IF NOT EXISTS spill_matrices (
  id INTEGER NOT NULL,
  name TEXT,
  s11 REAL, s12 REAL, s13 REAL,
  s21 REAL, s22 REAL, s23 REAL,
  s31 REAL, s32 REAL, s33 REAL,
  PRIMARY KEY (id),
  UNIQUE (name));

CREATE TABLE IF NOT EXISTS peak_filters (
  id INTEGER NOT NULL,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  par_1 TEXT NOT NULL,
  par_2 TEXT NOT NULL,
  PRIMARY KEY (id),
  UNIQUE (name));

CREATE TABLE IF NOT EXISTS peak_filter_vertices (
  id INTEGER NOT NULL,
  vertex_1 REAL,
  vertex_2 REAL,
  peak_filter_id INTEGER,
  PRIMARY KEY (id),
  FOREIGN KEY(peak_filter_id) REFERENCES peak_filters (id));

CREATE TABLE IF NOT EXISTS mold_peak_filters (
  mold_id TEXT NOT NULL,
  peak_filter_id INTEGER NOT NULL,
  PRIMARY KEY (mold_id, peak_filter_id),
  FOREIGN KEY(mold_id) REFERENCES molds (id),
  FOREIGN KEY(peak_filter_id) REFERENCES peak_filters (id));

CREATE TABLE IF NOT EXISTS wafer_peak_filters (
  wafer_id TEXT NOT NULL,
  peak_filter_id INTEGER NOT NULL,
  PRIMARY KEY (wafer_id, peak_filter_id),
  FOREIGN KEY(wafer_id) REFERENCES wafers (id),
  FOREIGN KEY(peak_filter_id) REFERENCES peak_filters (id));
